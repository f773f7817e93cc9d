<?xml version="1.0" encoding="UTF-8"?>
<!-- UDCF profiles. Element names come in upper or lower case, so the document is first read
     into lower-case names. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common" exclude-result-prefixes="exsl">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="upper" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZ'"/>
  <xsl:variable name="lower" select="'abcdefghijklmnopqrstuvwxyz'"/>

  <xsl:template match="*" mode="lower">
    <xsl:element name="{translate(local-name(), $upper, $lower)}">
      <xsl:apply-templates select="node()" mode="lower"/>
    </xsl:element>
  </xsl:template>
  <xsl:template match="text()" mode="lower">
    <xsl:copy/>
  </xsl:template>
  <xsl:template match="comment() | processing-instruction()" mode="lower"/>

  <xsl:template match="/">
    <xsl:variable name="lowered">
      <xsl:apply-templates select="*" mode="lower"/>
    </xsl:variable>
    <xsl:apply-templates select="exsl:node-set($lowered)/*"/>
  </xsl:template>

  <xsl:template match="/*">
    <xsl:variable name="model" select="normalize-space(device/model)"/>
    <divelog program="tolvenmark-import" version="2">
      <xsl:if test="/*/device">
        <settings>
          <divecomputerid deviceid="ffffffff">
            <xsl:if test="$model != ''">
              <xsl:attribute name="model">
                <xsl:value-of select="$model"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="normalize-space(/*/device/version) != ''">
              <xsl:attribute name="serial">
                <xsl:value-of select="normalize-space(/*/device/version)"/>
              </xsl:attribute>
            </xsl:if>
          </divecomputerid>
        </settings>
      </xsl:if>
      <dives>
        <!-- Some programs write the group as "regroup". -->
        <xsl:apply-templates select="repgroup/dive | regroup/dive"/>
      </dives>
    </divelog>
  </xsl:template>

  <!-- A cylinder pressure in bar. Some exports write pascal under metric units: no cylinder
       holds 10,000 bar (or psi), so a larger value can only be pascal. -->
  <xsl:template name="udcfPressure">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$value &gt; 10000">
        <xsl:value-of select="$value div 100000"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$value"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="dive">
    <xsl:variable name="timedepth" select="boolean(//timedepthmode)"/>
    <xsl:variable name="unit">
      <xsl:choose>
        <xsl:when test="$timedepth and translate(normalize-space(/*/units), $upper, $lower) = 'si'">60</xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="interval" select="number(samples/delta)"/>
    <xsl:variable name="model" select="normalize-space(/*/device/model)"/>
    <dive>
      <xsl:if test="date">
        <xsl:attribute name="date">
          <xsl:value-of select="concat(normalize-space(date/year), '-', normalize-space(date/month), '-', normalize-space(date/day))"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="time">
        <xsl:attribute name="time">
          <xsl:value-of select="concat(normalize-space(time/hour), ':', normalize-space(time/minute))"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="normalize-space(place) != ''">
        <location>
          <xsl:value-of select="normalize-space(place)"/>
        </location>
      </xsl:if>
      <xsl:if test="string(number(temperature)) != 'NaN'">
        <temperature water="{concat(number(temperature), ' C')}"/>
      </xsl:if>
      <debug>
        <xsl:value-of select="$unit"/>
      </debug>
      <xsl:for-each select="gases/mix">
        <cylinder>
          <xsl:if test="normalize-space(mixname) != ''">
            <xsl:attribute name="description">
              <xsl:value-of select="normalize-space(mixname)"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="number(tank/tankvolume) &gt; 0">
            <xsl:attribute name="size">
              <xsl:value-of select="concat(number(tank/tankvolume), ' l')"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:variable name="start">
            <xsl:call-template name="udcfPressure">
              <xsl:with-param name="value" select="number((pstart | tank/pstart)[1])"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="end">
            <xsl:call-template name="udcfPressure">
              <xsl:with-param name="value" select="number((pend | tank/pend)[1])"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:if test="$start &gt; 0">
            <xsl:attribute name="start">
              <xsl:value-of select="concat($start, ' bar')"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="$end &gt; 0">
            <xsl:attribute name="end">
              <xsl:value-of select="concat($end, ' bar')"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string(number(o2)) != 'NaN'">
            <xsl:attribute name="o2">
              <xsl:value-of select="number(o2)"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="number(he) &gt; 0">
            <xsl:attribute name="he">
              <xsl:value-of select="number(he)"/>
            </xsl:attribute>
          </xsl:if>
        </cylinder>
      </xsl:for-each>
      <divecomputer>
        <xsl:if test="$model != ''">
          <xsl:attribute name="model">
            <xsl:value-of select="$model"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:for-each select="samples/switch">
          <xsl:variable name="name" select="normalize-space(.)"/>
          <xsl:variable name="mix" select="ancestor::dive/gases/mix[normalize-space(mixname) = $name][1]"/>
          <xsl:variable name="time">
            <xsl:choose>
              <xsl:when test="$timedepth">
                <xsl:value-of select="number(following-sibling::t[1]) * $unit"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="count(preceding-sibling::d) * $interval"/>
              </xsl:otherwise>
            </xsl:choose>
          </xsl:variable>
          <xsl:if test="$mix and $time != 'NaN'">
            <event name="gaschange" value="{round(number($mix/o2) * 100)}">
              <xsl:attribute name="time">
                <xsl:call-template name="sec2time">
                  <xsl:with-param name="timeSec" select="$time"/>
                </xsl:call-template>
                <xsl:text> min</xsl:text>
              </xsl:attribute>
            </event>
          </xsl:if>
        </xsl:for-each>
        <xsl:for-each select="samples/d">
          <xsl:variable name="time">
            <xsl:choose>
              <xsl:when test="$timedepth">
                <xsl:value-of select="number(preceding-sibling::t[1]) * $unit"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="(position() - 1) * $interval"/>
              </xsl:otherwise>
            </xsl:choose>
          </xsl:variable>
          <xsl:if test="$time != 'NaN' and string(number(.)) != 'NaN'">
            <sample depth="{concat(number(.), ' m')}">
              <xsl:attribute name="time">
                <xsl:call-template name="sec2time">
                  <xsl:with-param name="timeSec" select="$time"/>
                </xsl:call-template>
                <xsl:text> min</xsl:text>
              </xsl:attribute>
            </sample>
          </xsl:if>
        </xsl:for-each>
      </divecomputer>
    </dive>
  </xsl:template>

</xsl:stylesheet>
