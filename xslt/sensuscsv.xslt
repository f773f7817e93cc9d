<?xml version="1.0" encoding="UTF-8"?>
<!-- A Sensus depth recorder's CSV export: one dive whose header is the second line. Columns 9
     time (seconds), 10 depth (centimetres of pressure, 1000 at the surface), 11 temperature in
     kelvin with its decimals in 12. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common" xmlns:str="http://exslt.org/strings"
                exclude-result-prefixes="exsl str">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:param name="separatorIndex" select="1"/>

  <xsl:variable name="fs">
    <xsl:call-template name="fieldSeparator">
      <xsl:with-param name="index" select="$separatorIndex"/>
    </xsl:call-template>
  </xsl:variable>

  <xsl:template match="/">
    <xsl:variable name="lines" select="str:tokenize(string(/*), '&#10;')"/>
    <xsl:variable name="samples">
      <xsl:for-each select="$lines">
        <xsl:call-template name="sample">
          <xsl:with-param name="line" select="string(.)"/>
          <xsl:with-param name="next" select="string(following-sibling::*[1])"/>
        </xsl:call-template>
      </xsl:for-each>
    </xsl:variable>
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <xsl:if test="exsl:node-set($samples)/sample">
          <xsl:variable name="header" select="string($lines[2])"/>
          <xsl:variable name="number">
            <xsl:call-template name="field">
              <xsl:with-param name="index" select="0"/>
              <xsl:with-param name="line" select="$header"/>
            </xsl:call-template>
          </xsl:variable>
          <dive>
            <xsl:if test="string(number($number)) != 'NaN'">
              <xsl:attribute name="number">
                <xsl:value-of select="number($number)"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:attribute name="date">
              <xsl:call-template name="joined">
                <xsl:with-param name="line" select="$header"/>
                <xsl:with-param name="from" select="3"/>
                <xsl:with-param name="to" select="5"/>
                <xsl:with-param name="separator" select="'-'"/>
              </xsl:call-template>
            </xsl:attribute>
            <xsl:attribute name="time">
              <xsl:call-template name="joined">
                <xsl:with-param name="line" select="$header"/>
                <xsl:with-param name="from" select="6"/>
                <xsl:with-param name="to" select="7"/>
                <xsl:with-param name="separator" select="':'"/>
              </xsl:call-template>
            </xsl:attribute>
            <divecomputer deviceid="ffffffff" model="SensusCSV">
              <xsl:copy-of select="exsl:node-set($samples)/sample"/>
            </divecomputer>
          </dive>
        </xsl:if>
      </dives>
    </divelog>
  </xsl:template>

  <xsl:template name="field">
    <xsl:param name="index"/>
    <xsl:param name="line"/>
    <xsl:variable name="text">
      <xsl:call-template name="getFieldByIndex">
        <xsl:with-param name="index" select="$index"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:value-of select="normalize-space($text)"/>
  </xsl:template>

  <!-- Fields from to to of a line, joined by separator. -->
  <xsl:template name="joined">
    <xsl:param name="line"/>
    <xsl:param name="from"/>
    <xsl:param name="to"/>
    <xsl:param name="separator"/>
    <xsl:call-template name="field">
      <xsl:with-param name="index" select="$from"/>
      <xsl:with-param name="line" select="$line"/>
    </xsl:call-template>
    <xsl:if test="$from &lt; $to">
      <xsl:value-of select="$separator"/>
      <xsl:call-template name="joined">
        <xsl:with-param name="line" select="$line"/>
        <xsl:with-param name="from" select="$from + 1"/>
        <xsl:with-param name="to" select="$to"/>
        <xsl:with-param name="separator" select="$separator"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- The number in field index of a line, or nothing. -->
  <xsl:template name="number">
    <xsl:param name="index"/>
    <xsl:param name="line"/>
    <xsl:call-template name="csvNumber">
      <xsl:with-param name="value">
        <xsl:call-template name="getFieldByIndex">
          <xsl:with-param name="index" select="$index"/>
          <xsl:with-param name="line" select="$line"/>
        </xsl:call-template>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template name="sample">
    <xsl:param name="line"/>
    <xsl:param name="next"/>
    <xsl:variable name="time">
      <xsl:call-template name="number">
        <xsl:with-param name="index" select="9"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="nextTime">
      <xsl:call-template name="number">
        <xsl:with-param name="index" select="9"/>
        <xsl:with-param name="line" select="$next"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="depth">
      <xsl:call-template name="number">
        <xsl:with-param name="index" select="10"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="kelvin">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="11"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="decimals">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="12"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="temperature">
      <xsl:call-template name="csvNumber">
        <xsl:with-param name="value">
          <xsl:if test="translate($kelvin, '0123456789', '') != $kelvin">
            <xsl:value-of select="$kelvin"/>
            <xsl:if test="$decimals != ''">
              <xsl:value-of select="concat('.', $decimals)"/>
            </xsl:if>
          </xsl:if>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="$time != '' and $time &gt;= 0 and $time != $nextTime and concat($depth, $temperature) != ''">
      <sample time="{round($time)}">
        <xsl:if test="$depth != ''">
          <xsl:attribute name="depth">
            <xsl:value-of select="concat(format-number(($depth - 1000) div 100, '0.00'), ' m')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$temperature != ''">
          <xsl:attribute name="temp">
            <xsl:value-of select="concat(format-number($temperature - 273.15, '0.00'), ' C')"/>
          </xsl:attribute>
        </xsl:if>
      </sample>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
