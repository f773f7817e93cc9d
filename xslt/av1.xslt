<?xml version="1.0" encoding="UTF-8"?>
<!-- An AV1 log: lines beginning with a digit are samples (fields separated by blanks, the
     caller names the time and depth fields); the "Name= value" lines after a sample add to it,
     and an "Alert" line is an event at the time of the next sample. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common" xmlns:str="http://exslt.org/strings"
                exclude-result-prefixes="exsl str">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:param name="timeField" select="-1"/>
  <xsl:param name="depthField" select="-1"/>
  <xsl:param name="date" select="''"/>
  <xsl:param name="time" select="''"/>
  <xsl:param name="hw" select="''"/>

  <xsl:variable name="fs" select="' '"/>
  <!-- How far after a sample its value lines are looked for. -->
  <xsl:variable name="window" select="100"/>

  <xsl:template match="/">
    <xsl:variable name="lines">
      <xsl:for-each select="str:tokenize(string(/*), '&#10;')">
        <xsl:variable name="text" select="normalize-space(.)"/>
        <xsl:if test="$text != ''">
          <l s="{number(contains('0123456789', substring($text, 1, 1)))}">
            <xsl:value-of select="$text"/>
          </l>
        </xsl:if>
      </xsl:for-each>
    </xsl:variable>
    <xsl:variable name="samples">
      <xsl:for-each select="exsl:node-set($lines)/l[@s = 1]">
        <xsl:call-template name="sample"/>
      </xsl:for-each>
    </xsl:variable>
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <xsl:if test="exsl:node-set($samples)/sample">
          <dive>
            <xsl:if test="string-length($date) = 8">
              <xsl:attribute name="date">
                <xsl:value-of select="concat(substring($date, 1, 4), '-', substring($date, 5, 2), '-', substring($date, 7, 2))"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="string-length($time) &gt;= 5">
              <xsl:attribute name="time">
                <xsl:value-of select="concat(substring($time, 2, 2), ':', substring($time, 4, 2))"/>
              </xsl:attribute>
            </xsl:if>
            <divecomputer deviceid="ffffffff" model="{$hw}">
              <xsl:variable name="mode" select="substring-before(concat(normalize-space(substring-after(string(/*), 'DiveMode= ')), ' '), ' ')"/>
              <xsl:if test="contains(string(/*), 'DiveMode= ') and $mode != ''">
                <xsl:attribute name="dctype">
                  <xsl:value-of select="$mode"/>
                </xsl:attribute>
              </xsl:if>
              <xsl:copy-of select="exsl:node-set($samples)/*"/>
            </divecomputer>
          </dive>
        </xsl:if>
      </dives>
    </divelog>
  </xsl:template>

  <xsl:template name="field">
    <xsl:param name="index"/>
    <xsl:if test="$index &gt;= 0">
      <xsl:call-template name="getFieldByIndex">
        <xsl:with-param name="index" select="$index"/>
        <xsl:with-param name="line" select="string(.)"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- The time of the sample line that is the context node, in seconds, or nothing. -->
  <xsl:template name="seconds">
    <xsl:variable name="text">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="$timeField"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:call-template name="csvSeconds">
      <xsl:with-param name="value" select="$text"/>
    </xsl:call-template>
  </xsl:template>

  <!-- The number of a "Name= value" line, or nothing. -->
  <xsl:template name="value">
    <xsl:param name="lines"/>
    <xsl:param name="name"/>
    <xsl:variable name="line" select="$lines[normalize-space(substring-before(., '=')) = $name][last()]"/>
    <xsl:call-template name="csvNumber">
      <xsl:with-param name="value" select="substring-after($line, '=')"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template name="sample">
    <xsl:variable name="seconds">
      <xsl:call-template name="seconds"/>
    </xsl:variable>
    <xsl:variable name="depthText">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="$depthField"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="depth">
      <xsl:call-template name="csvNumber">
        <xsl:with-param name="value" select="$depthText"/>
      </xsl:call-template>
    </xsl:variable>
    <!-- The value lines up to the next sample, and the lines since the previous one (whose
         alerts happen at this sample's time). -->
    <xsl:variable name="after" select="following-sibling::l[position() &lt;= $window]"/>
    <xsl:variable name="nextSample" select="count($after[@s = 1][1]/preceding-sibling::l) - count(preceding-sibling::l)"/>
    <xsl:variable name="own" select="$after[not($after[@s = 1]) or position() &lt; $nextSample][@s = 0]"/>
    <xsl:variable name="before" select="preceding-sibling::l[position() &lt;= $window]"/>
    <xsl:variable name="previousSample" select="count(preceding-sibling::l) - count($before[@s = 1][last()]/preceding-sibling::l)"/>
    <xsl:variable name="earlier" select="$before[not($before[@s = 1]) or position() &gt; count($before) - $previousSample + 1][@s = 0]"/>

    <xsl:if test="$seconds != '' and $seconds &gt;= 0">
      <xsl:variable name="at">
        <xsl:call-template name="sec2time">
          <xsl:with-param name="timeSec" select="$seconds"/>
        </xsl:call-template>
        <xsl:text> min</xsl:text>
      </xsl:variable>
      <xsl:for-each select="$earlier[normalize-space(substring-before(., '=')) = 'Alert']">
        <event time="{$at}" name="{normalize-space(substring-after(., '='))}"/>
      </xsl:for-each>
      <xsl:variable name="temp">
        <xsl:call-template name="value">
          <xsl:with-param name="lines" select="$own"/>
          <xsl:with-param name="name" select="'Temp'"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="ndl">
        <xsl:call-template name="value">
          <xsl:with-param name="lines" select="$own"/>
          <xsl:with-param name="name" select="'NDL'"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="deco">
        <xsl:call-template name="value">
          <xsl:with-param name="lines" select="$own"/>
          <xsl:with-param name="name" select="'DecoSel'"/>
        </xsl:call-template>
      </xsl:variable>
      <sample time="{$at}">
        <xsl:if test="$depth != ''">
          <xsl:attribute name="depth">
            <xsl:value-of select="concat($depth, ' m')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$temp != ''">
          <xsl:attribute name="temp">
            <xsl:value-of select="concat($temp, ' C')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$ndl != '' and $ndl &gt;= 0">
          <xsl:attribute name="ndl">
            <xsl:value-of select="round($ndl)"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$deco != ''">
          <xsl:attribute name="in_deco">
            <xsl:value-of select="number(number($deco) &gt; 0)"/>
          </xsl:attribute>
        </xsl:if>
      </sample>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
