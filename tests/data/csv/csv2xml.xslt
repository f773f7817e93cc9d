<?xml version="1.0" encoding="UTF-8"?>
<!-- Test sheet standing in for the CSV conversion: one dive per wrapped document, dated by the
     date and time parameters, whose notes list every parameter that is set ("name=value;")
     followed by "|" and the wrapped text as the sheet sees it. A text holding PEEK asks for a
     file outside the sheets. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:param name="date" select="''"/>
  <xsl:param name="time" select="''"/>
  <xsl:param name="diveNro" select="''"/>
  <xsl:param name="hw" select="''"/>
  <xsl:param name="delta" select="''"/>
  <xsl:param name="diveMode" select="''"/>
  <xsl:param name="Firmware" select="''"/>
  <xsl:param name="Serial" select="''"/>
  <xsl:param name="GF" select="''"/>
  <xsl:param name="timeField" select="''"/>
  <xsl:param name="depthField" select="''"/>
  <xsl:param name="tempField" select="''"/>
  <xsl:param name="ndlField" select="''"/>
  <xsl:param name="ttsField" select="''"/>
  <xsl:param name="o2sensor1Field" select="''"/>
  <xsl:param name="o2sensor2Field" select="''"/>
  <xsl:param name="o2sensor3Field" select="''"/>
  <xsl:param name="ceilingField" select="''"/>
  <xsl:param name="pressureField" select="''"/>
  <xsl:param name="separatorIndex" select="''"/>
  <xsl:param name="units" select="''"/>
  <xsl:param name="label" select="''"/>
  <xsl:output method="xml" encoding="UTF-8"/>
  <xsl:template match="/*">
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <dive number="{$diveNro}">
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
          <notes>
          <xsl:if test="$date != ''">date=<xsl:value-of select="$date"/>;</xsl:if>
          <xsl:if test="$time != ''">time=<xsl:value-of select="$time"/>;</xsl:if>
          <xsl:if test="$diveNro != ''">diveNro=<xsl:value-of select="$diveNro"/>;</xsl:if>
          <xsl:if test="$hw != ''">hw=<xsl:value-of select="$hw"/>;</xsl:if>
          <xsl:if test="$delta != ''">delta=<xsl:value-of select="$delta"/>;</xsl:if>
          <xsl:if test="$diveMode != ''">diveMode=<xsl:value-of select="$diveMode"/>;</xsl:if>
          <xsl:if test="$Firmware != ''">Firmware=<xsl:value-of select="$Firmware"/>;</xsl:if>
          <xsl:if test="$Serial != ''">Serial=<xsl:value-of select="$Serial"/>;</xsl:if>
          <xsl:if test="$GF != ''">GF=<xsl:value-of select="$GF"/>;</xsl:if>
          <xsl:if test="$timeField != ''">timeField=<xsl:value-of select="$timeField"/>;</xsl:if>
          <xsl:if test="$depthField != ''">depthField=<xsl:value-of select="$depthField"/>;</xsl:if>
          <xsl:if test="$tempField != ''">tempField=<xsl:value-of select="$tempField"/>;</xsl:if>
          <xsl:if test="$ndlField != ''">ndlField=<xsl:value-of select="$ndlField"/>;</xsl:if>
          <xsl:if test="$ttsField != ''">ttsField=<xsl:value-of select="$ttsField"/>;</xsl:if>
          <xsl:if test="$o2sensor1Field != ''">o2sensor1Field=<xsl:value-of select="$o2sensor1Field"/>;</xsl:if>
          <xsl:if test="$o2sensor2Field != ''">o2sensor2Field=<xsl:value-of select="$o2sensor2Field"/>;</xsl:if>
          <xsl:if test="$o2sensor3Field != ''">o2sensor3Field=<xsl:value-of select="$o2sensor3Field"/>;</xsl:if>
          <xsl:if test="$ceilingField != ''">ceilingField=<xsl:value-of select="$ceilingField"/>;</xsl:if>
          <xsl:if test="$pressureField != ''">pressureField=<xsl:value-of select="$pressureField"/>;</xsl:if>
          <xsl:if test="$separatorIndex != ''">separatorIndex=<xsl:value-of select="$separatorIndex"/>;</xsl:if>
          <xsl:if test="$units != ''">units=<xsl:value-of select="$units"/>;</xsl:if>
          <xsl:if test="$label != ''">label=<xsl:value-of select="$label"/>;</xsl:if>
          <xsl:text>|</xsl:text>
          <xsl:value-of select="."/>
          <xsl:if test="contains(., 'PEEK')">
            <xsl:value-of select="document('/etc/passwd')"/>
            <xsl:value-of select="document('file:///etc/passwd')"/>
          </xsl:if>
          </notes>
        </dive>
      </dives>
    </divelog>
  </xsl:template>
</xsl:stylesheet>
